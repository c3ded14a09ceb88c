// mini_json.h - just enough JSON to read the test-vector files.
#ifndef PELIX_TESTS_MINI_JSON_H
#define PELIX_TESTS_MINI_JSON_H

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pelix_json {

// Turns JSON text into a tree of Value nodes by recursive descent. Parser::parse starts at the
// root, and value() picks a branch from the next character, calling itself for array items and
// object members and filling each child in place. The helpers share one cursor, pos_, and report
// bad input by returning false, which ends the whole parse. A Value starts as Null, and its kind
// tells which other field holds the data.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> members;

    bool has(const std::string &key) const { return members.count(key) != 0; }
    // A missing key yields a shared Null value, so lookups can be chained without a check; has()
    // tells a missing key from an explicit null.
    const Value &operator[](const std::string &key) const {
        static const Value none;
        auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
};

class Parser {
public:
    explicit Parser(const std::string &s) : s_(s) {}
    bool parse(Value *out) {
        if (!value(out)) {
            return false;
        }
        skip();
        // Only whitespace may follow the root value: "1 2" stops with pos_ at 2 of 3 and fails.
        return pos_ == s_.size();
    }

private:
    void skip() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) {
            ++pos_;
        }
    }
    bool literal(const char *word) {
        size_t n = std::char_traits<char>::length(word);
        // compare() clips to the text that is left, so a cut-off "tru" differs from "true" and
        // pos_ stays put.
        if (s_.compare(pos_, n, word) != 0) {
            return false;
        }
        pos_ += n;
        return true;
    }
    bool string(std::string *out) {
        // At the end of the text s_[pos_] reads as the null character, so this test also rejects
        // exhausted input.
        if (s_[pos_] != '"') {
            return false;
        }
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            if (c == '\\') {
                if (pos_ >= s_.size()) {
                    return false;
                }
                char e = s_[pos_++];
                switch (e) {
                    case 'n':
                        out->push_back('\n');
                        break;
                    case 't':
                        out->push_back('\t');
                        break;
                    case 'r':
                        out->push_back('\r');
                        break;
                    case 'b':
                        out->push_back('\b');
                        break;
                    case 'f':
                        out->push_back('\f');
                        break;
                    case 'u': {
                        if (pos_ + 4 > s_.size()) {
                            return false;
                        }
                        unsigned cp = static_cast<unsigned>(
                            std::strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16));
                        pos_ += 4;
                        if (cp < 0x80) {
                            out->push_back(static_cast<char>(cp));
                        } else {
                            out->push_back('?');  // not needed by the vectors
                        }
                        break;
                    }
                    default:
                        // Quote, backslash and slash escapes stand for themselves.
                        out->push_back(e);
                }
            } else {
                out->push_back(c);
            }
        }
        // The loop also ends when the text runs out, which means the closing quote is absent.
        if (pos_ >= s_.size()) {
            return false;
        }
        ++pos_;
        return true;
    }
    bool value(Value *out) {
        skip();
        if (pos_ >= s_.size()) {
            return false;
        }
        char c = s_[pos_];
        if (c == '{') {
            out->kind = Value::Object;
            ++pos_;
            skip();
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            for (;;) {
                // A comma leads back here and demands another key, so {"a":1,} fails in string()
                // at the brace.
                skip();
                std::string key;
                if (!string(&key)) {
                    return false;
                }
                skip();
                if (s_[pos_++] != ':') {
                    return false;
                }
                if (!value(&out->members[key])) {
                    return false;
                }
                skip();
                if (s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (s_[pos_] == '}') {
                    ++pos_;
                    return true;
                }
                return false;
            }
        }
        if (c == '[') {
            out->kind = Value::Array;
            ++pos_;
            skip();
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            for (;;) {
                // The item is added first and parsed in place; the reference stays valid because
                // nested calls grow only the item's own vectors, not this one.
                out->items.emplace_back();
                if (!value(&out->items.back())) {
                    return false;
                }
                skip();
                if (s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (s_[pos_] == ']') {
                    ++pos_;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            out->kind = Value::String;
            return string(&out->text);
        }
        if (literal("true")) {
            out->kind = Value::Bool;
            out->boolean = true;
            return true;
        }
        // Relies on *out being fresh: boolean is already false, just as kind is already Null for
        // the null literal below.
        if (literal("false")) {
            out->kind = Value::Bool;
            return true;
        }
        if (literal("null")) {
            return true;
        }
        char *end = nullptr;
        // strtod finds the end of the number itself: for "12]" it stops at the bracket and pos_
        // moves on by 2. If it consumes nothing, the text is no value at all.
        out->number = std::strtod(s_.c_str() + pos_, &end);
        if (end == s_.c_str() + pos_) {
            return false;
        }
        out->kind = Value::Number;
        pos_ = static_cast<size_t>(end - s_.c_str());
        return true;
    }

    // A reference, so the string given to the constructor must outlive the Parser.
    const std::string &s_;
    size_t pos_ = 0;
};

}  // namespace pelix_json

#endif
