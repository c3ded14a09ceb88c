// json.h - the one JSON object that verify --json and inspect --json print:
// members in the order they are added, strings escaped per RFC 8259, the
// text valid UTF-8.
#ifndef PELIX_TOOLS_JSON_H
#define PELIX_TOOLS_JSON_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pelix_cli {

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0 when the byte
// there does not begin one.
inline size_t utf8_sequence(const std::string &text, size_t at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        low = c == 0xe0 ? 0xa0 : 0x80;
        high = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        low = c == 0xf0 ? 0x90 : 0x80;
        high = c == 0xf4 ? 0x8f : 0xbf;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) {
            return 0;
        }
    }
    return length;
}

// A JSON string literal for `text` (RFC 8259): well-formed UTF-8 as it is,
// '"' and '\' escaped, control characters and DEL as \u00XX, and each byte
// that is not part of well-formed UTF-8 as \ufffd, the replacement
// character, so that the output is always valid UTF-8.
inline std::string json_quoted(const std::string &text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const size_t length = utf8_sequence(text, at);
        if (length == 0) {
            out += "\\ufffd";
            ++at;
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            ++at;
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out + "\"";
}

// JsonObject - members added one by one; text() is the object on one line.
class JsonObject {
public:
    JsonObject &raw(const std::string &key, const std::string &value) {
        members_.push_back(json_quoted(key) + ":" + value);
        return *this;
    }
    JsonObject &string(const std::string &key, const std::string &value) {
        return raw(key, json_quoted(value));
    }
    JsonObject &number(const std::string &key, uint64_t value) {
        return raw(key, std::to_string(value));
    }
    JsonObject &boolean(const std::string &key, bool value) {
        return raw(key, value ? "true" : "false");
    }
    JsonObject &null(const std::string &key) { return raw(key, "null"); }
    JsonObject &strings(const std::string &key, const std::vector<std::string> &values) {
        std::string list = "[";
        for (size_t i = 0; i < values.size(); ++i) {
            list += (i > 0 ? "," : "") + json_quoted(values[i]);
        }
        return raw(key, list + "]");
    }
    std::string text() const {
        std::string out = "{";
        for (size_t i = 0; i < members_.size(); ++i) {
            out += (i > 0 ? "," : "") + members_[i];
        }
        return out + "}";
    }

private:
    std::vector<std::string> members_;
};

}  // namespace pelix_cli

#endif
