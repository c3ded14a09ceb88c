// json.h - the one JSON object that verify --json and inspect --json print:
// members in the order they are added, strings escaped per RFC 8259.
#ifndef PELIX_TOOLS_JSON_H
#define PELIX_TOOLS_JSON_H

#include <cstdint>
#include <string>
#include <vector>

namespace pelix_cli {

// A JSON string literal for `text` (bytes outside ASCII as \u00XX, so the
// output is ASCII whatever the input).
inline std::string json_quoted(const std::string &text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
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
