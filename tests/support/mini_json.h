// A small JSON reader for tests that check the JSON orvex-cli prints: objects, arrays,
// strings (with the standard escapes), integers, true, false and null. Parse errors leave
// Ok() false; the value then holds what was read before the error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::test {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    long long number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;

    // The field of an object (a null value when absent).
    const JsonValue& operator[](const std::string& key) const {
        static const JsonValue kNull;
        const auto it = fields.find(key);
        return it == fields.end() ? kNull : it->second;
    }
    bool Has(const std::string& key) const { return fields.count(key) != 0; }
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : s_(text) {}

    JsonValue Parse() {
        JsonValue v = Value();
        Space();
        if (i_ != s_.size()) ok_ = false;
        return v;
    }
    bool Ok() const { return ok_; }

private:
    void Space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            ++i_;
    }
    bool Eat(char c) {
        Space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool Word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    static void AppendUtf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    std::string String() {
        std::string out;
        if (!Eat('"')) {
            ok_ = false;
            return out;
        }
        while (i_ < s_.size() && s_[i_] != '"') {
            const char c = s_[i_++];
            if (static_cast<unsigned char>(c) < 0x20) ok_ = false; // raw control character
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) break;
            const char e = s_[i_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (i_ + 4 > s_.size()) {
                    ok_ = false;
                    return out;
                }
                AppendUtf8(out, static_cast<std::uint32_t>(
                                    std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16)));
                i_ += 4;
                break;
            }
            default:
                ok_ = false;
            }
        }
        if (i_ >= s_.size()) {
            ok_ = false;
            return out;
        }
        ++i_;
        return out;
    }

    JsonValue Value() {
        JsonValue v;
        Space();
        if (i_ >= s_.size() || depth_ > 64) {
            ok_ = false;
            return v;
        }
        const char c = s_[i_];
        if (c == '{') {
            ++depth_;
            ++i_;
            v.kind = JsonValue::Kind::Object;
            if (!Eat('}')) {
                do {
                    std::string key = String();
                    if (!Eat(':')) ok_ = false;
                    v.fields[key] = Value();
                } while (ok_ && Eat(','));
                if (!Eat('}')) ok_ = false;
            }
            --depth_;
        } else if (c == '[') {
            ++depth_;
            ++i_;
            v.kind = JsonValue::Kind::Array;
            if (!Eat(']')) {
                do {
                    v.items.push_back(Value());
                } while (ok_ && Eat(','));
                if (!Eat(']')) ok_ = false;
            }
            --depth_;
        } else if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.text = String();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = JsonValue::Kind::Number;
            std::size_t end = i_ + 1;
            while (end < s_.size() && s_[end] >= '0' && s_[end] <= '9')
                ++end;
            v.number = std::stoll(std::string(s_.substr(i_, end - i_)));
            i_ = end;
        } else if (Word("true")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
        } else if (Word("false")) {
            v.kind = JsonValue::Kind::Bool;
        } else if (!Word("null")) {
            ok_ = false;
        }
        return v;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
    bool ok_ = true;
};

} // namespace orvex::test
