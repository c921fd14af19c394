// .reg text ("Windows Registry Editor Version 5.00"): import, all or
// nothing, and export of a key tree in a form that imports back to the
// same tree.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "internal/hooks.h"
#include "internal/registry_store.h"
#include "registry/store.h"
#include "text/text_internal.h"
#include "winsys/testing_registry.h"

namespace winsys::reg {
namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";

std::string ToUtf8(const std::u16string& s) {
    return Utf16ToUtf8Lossy(s.c_str());
}

struct RootName {
    const char* longName;
    const char* shortName;
    std::int64_t id;
    std::vector<std::u16string> prefix;
};

const std::vector<RootName>& Roots() {
    static const auto* roots = new std::vector<RootName>{
        {"HKEY_LOCAL_MACHINE", "HKLM", kMachineRoot, {}},
        {"HKEY_CURRENT_USER", "HKCU", kCurrentUserRoot, {}},
        {"HKEY_USERS", "HKU", kUsersRoot, {}},
        {"HKEY_CLASSES_ROOT", "HKCR", kMachineRoot, {u"SOFTWARE", u"Classes"}},
    };
    return *roots;
}

struct Op {
    enum Kind { Key, DeleteKey, SetValue, DeleteValue } kind = Key;
    int line = 0;
    std::int64_t root = 0;
    std::vector<std::u16string> path;
    std::u16string name;
    DWORD type = 0;
    Bytes data;
};

struct ParseError {
    int line;
    std::string message;
};

bool ParseKeyPath(const std::string& text, std::int64_t* root, std::vector<std::u16string>* path) {
    size_t slash = text.find('\\');
    std::string head = text.substr(0, slash);
    for (const RootName& r : Roots()) {
        if (strcasecmp(head.c_str(), r.longName) == 0 ||
            strcasecmp(head.c_str(), r.shortName) == 0) {
            *root = r.id;
            *path = r.prefix;
            if (slash != std::string::npos) {
                auto rest = SplitPath(Utf8ToUtf16(text.substr(slash + 1)));
                path->insert(path->end(), rest.begin(), rest.end());
            }
            return true;
        }
    }
    return false;
}

// Reads a quoted string at `pos` (which is at the opening quote).
bool ReadQuoted(const std::string& s, size_t* pos, std::string* out) {
    size_t i = *pos + 1;
    out->clear();
    while (i < s.size()) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            *out += s[i + 1];
            i += 2;
        } else if (c == '"') {
            *pos = i + 1;
            return true;
        } else {
            *out += c;
            ++i;
        }
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHexBytes(const std::string& s, Bytes* out) {
    out->clear();
    size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    skip();
    if (i == s.size()) return true;
    while (true) {
        skip();
        if (i + 1 >= s.size() + 0 && i >= s.size()) return false;
        int hi = i < s.size() ? HexDigit(s[i]) : -1;
        int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<BYTE>(hi * 16 + lo));
        i += 2;
        skip();
        if (i == s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
    }
}

void ParseValueLine(const std::string& line, int number, Op* op) {
    size_t pos = 0;
    if (line[0] == '@') {
        op->name.clear();
        pos = 1;
    } else {
        std::string name;
        if (!ReadQuoted(line, &pos, &name)) throw ParseError{number, "unterminated value name"};
        if (name.find('\0') != std::string::npos)
            throw ParseError{number, "a value name cannot hold a NUL character"};
        op->name = Utf8ToUtf16(name);
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=')
        throw ParseError{number, "expected '=' after the value name"};
    ++pos;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    std::string rest = line.substr(pos);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
    if (rest == "-") {
        op->kind = Op::DeleteValue;
        return;
    }
    op->kind = Op::SetValue;
    if (!rest.empty() && rest[0] == '"') {
        size_t p = 0;
        std::string text;
        if (!ReadQuoted(rest, &p, &text) || p != rest.size())
            throw ParseError{number, "malformed string data"};
        std::u16string w = Utf8ToUtf16(text);
        w += u'\0';
        op->type = REG_SZ;
        op->data.resize(w.size() * 2);
        std::memcpy(op->data.data(), w.data(), op->data.size());
        return;
    }
    if (rest.rfind("dword:", 0) == 0) {
        std::string digits = rest.substr(6);
        if (digits.empty() || digits.size() > 8) throw ParseError{number, "malformed dword data"};
        DWORD v = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0) throw ParseError{number, "malformed dword data"};
            v = v * 16 + static_cast<DWORD>(d);
        }
        op->type = REG_DWORD;
        op->data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                    static_cast<BYTE>(v >> 24)};
        return;
    }
    if (rest.rfind("hex", 0) == 0) {
        size_t colon = rest.find(':');
        if (colon == std::string::npos) throw ParseError{number, "malformed hex data"};
        std::string kind = rest.substr(3, colon - 3);
        if (kind.empty()) {
            op->type = REG_BINARY;
        } else {
            if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' || kind.size() > 10)
                throw ParseError{number, "malformed value type"};
            DWORD t = 0;
            for (size_t k = 1; k + 1 < kind.size(); ++k) {
                int d = HexDigit(kind[k]);
                if (d < 0) throw ParseError{number, "malformed value type"};
                t = t * 16 + static_cast<DWORD>(d);
            }
            op->type = t;
        }
        if (!ParseHexBytes(rest.substr(colon + 1), &op->data))
            throw ParseError{number, "malformed hex data"};
        return;
    }
    throw ParseError{number, "unknown value data"};
}

std::vector<Op> Parse(const std::string& input) {
    std::string text = input;
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        std::u16string w((text.size() - 2) / 2, u'\0');
        std::memcpy(w.data(), text.data() + 2, w.size() * 2);
        text = ToUtf8(w);
    } else if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        text.erase(0, 3);
    }
    std::vector<std::pair<int, std::string>> lines;
    {
        std::istringstream in(text);
        std::string raw;
        int number = 0;
        std::string pending;
        int pendingLine = 0;
        while (std::getline(in, raw)) {
            ++number;
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            if (!pending.empty()) {
                size_t k = raw.find_first_not_of(" \t");
                raw = k == std::string::npos ? std::string() : raw.substr(k);
            } else {
                pendingLine = number;
            }
            pending += raw;
            if (!pending.empty() && pending.back() == '\\' && pending[0] != '[') {
                pending.pop_back();
                continue;
            }
            lines.emplace_back(pendingLine, pending);
            pending.clear();
        }
        if (!pending.empty()) lines.emplace_back(pendingLine, pending);
    }
    std::vector<Op> ops;
    bool header = false;
    bool inKey = false;
    for (auto& [number, line] : lines) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        std::string l = line.substr(start);
        if (!header) {
            while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
            if (l != kHeader) throw ParseError{number, std::string("expected \"") + kHeader + "\""};
            header = true;
            continue;
        }
        if (l[0] == ';') continue;
        if (l[0] == '[') {
            while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
            if (l.back() != ']') throw ParseError{number, "key line without ']'"};
            Op op;
            op.line = number;
            std::string path = l.substr(1, l.size() - 2);
            op.kind = Op::Key;
            if (!path.empty() && path[0] == '-') {
                op.kind = Op::DeleteKey;
                path.erase(0, 1);
            }
            // Names are NUL-terminated texts: one holding a NUL would be
            // stored cut short (or empty).
            if (path.find('\0') != std::string::npos)
                throw ParseError{number, "a key name cannot hold a NUL character"};
            if (!ParseKeyPath(path, &op.root, &op.path))
                throw ParseError{number, "unknown root key in '" + path + "'"};
            if (op.path.empty())
                throw ParseError{number, "a root key cannot be written or deleted"};
            inKey = op.kind == Op::Key;
            ops.push_back(std::move(op));
            continue;
        }
        if (l[0] != '"' && l[0] != '@') throw ParseError{number, "expected a key or a value"};
        if (!inKey) throw ParseError{number, "value outside a key"};
        Op op;
        op.line = number;
        ParseValueLine(l, number, &op);
        ops.push_back(std::move(op));
    }
    if (!header) throw ParseError{lines.empty() ? 1 : lines.back().first, "empty file"};
    return ops;
}

DWORD Apply(Tx& tx, const std::vector<Op>& ops) {
    std::int64_t current = 0;
    for (const Op& op : ops) {
        switch (op.kind) {
            case Op::Key:
                current = tx.CreatePath(op.root, op.path);
                break;
            case Op::DeleteKey: {
                std::int64_t id = tx.Walk(op.root, op.path);
                if (id) tx.DeleteTree(id, false);
                current = 0;
                break;
            }
            case Op::SetValue:
                tx.SetValue(current, op.name, op.type, op.data);
                break;
            case Op::DeleteValue:
                tx.DeleteValue(current, op.name);
                break;
        }
    }
    return ERROR_SUCCESS;
}

std::string Quote(const std::u16string& s) {
    std::string out = "\"";
    for (char c : ToUtf8(s)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool PlainString(const ValueRow& v) {
    if (v.type != REG_SZ || v.data.size() < 2 || v.data.size() % 2) return false;
    size_t n = v.data.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
        if (i + 1 == n) return c == 0;
        if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    return false;
}

void WriteValue(std::string& out, const ValueRow& v) {
    std::string line = v.name.empty() ? "@" : Quote(v.name);
    line += '=';
    if (PlainString(v)) {
        std::u16string w(v.data.size() / 2 - 1, u'\0');
        std::memcpy(w.data(), v.data.data(), w.size() * 2);
        out += line + Quote(w) + "\n";
        return;
    }
    char buf[32];
    if (v.type == REG_DWORD && v.data.size() == 4) {
        DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                  (static_cast<DWORD>(v.data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out += line + buf + "\n";
        return;
    }
    if (v.type == REG_BINARY) {
        line += "hex:";
    } else {
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        line += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
        line += buf;
        if (i + 1 < v.data.size()) {
            line += ',';
            if (line.size() >= 77) {
                out += line + "\\\n";
                line = "  ";
            }
        }
    }
    out += line + "\n";
}

void WriteTree(Tx& tx, std::int64_t id, const std::string& name, std::string& out) {
    out += "[" + name + "]\n";
    for (const ValueRow& v : tx.Values(id)) WriteValue(out, v);
    out += "\n";
    for (const KeyRow& k : tx.Children(id)) WriteTree(tx, k.id, name + "\\" + ToUtf8(k.name), out);
}

}  // namespace
}  // namespace winsys::reg

namespace winsys {

bool ImportRegText(const std::string& text, std::string* error) {
    std::vector<reg::Op> ops;
    try {
        ops = reg::Parse(text);
    } catch (const reg::ParseError& e) {
        if (error) *error = "line " + std::to_string(e.line) + ": " + e.message;
        return false;
    }
    DWORD rc = reg::Transact(true, [&](reg::Tx& tx) { return reg::Apply(tx, ops); });
    if (rc != ERROR_SUCCESS) {
        if (error) *error = "the registry could not be written (error " + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

bool ImportRegFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read '" + path + "'";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ImportRegText(text.str(), error);
}

bool ExportRegTree(HKEY root, const std::u16string& path, std::string* text, std::string* error) {
    const reg::RootName* r = nullptr;
    static const HKEY kHandles[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_USERS,
                                    HKEY_CLASSES_ROOT};
    for (size_t i = 0; i < 4; ++i)
        if (root == kHandles[i]) r = &reg::Roots()[i];
    if (!r) {
        if (error) *error = "not a predefined root key";
        return false;
    }
    std::vector<std::u16string> parts = r->prefix;
    auto rest = reg::SplitPath(path);
    parts.insert(parts.end(), rest.begin(), rest.end());
    std::string out = std::string(reg::kHeader) + "\n\n";
    DWORD rc = reg::Transact(false, [&](reg::Tx& tx) -> DWORD {
        std::int64_t id = tx.Walk(r->id, parts);
        if (!id) return ERROR_FILE_NOT_FOUND;
        // The display name is the stored spelling of every component.
        std::string name = r->longName;
        std::int64_t cur = r->id;
        for (size_t i = 0; i < parts.size(); ++i) {
            tx.FindChild(cur, parts[i], &cur);
            if (i < r->prefix.size()) continue;
            reg::KeyRow row;
            std::int64_t parent = tx.Parent(cur);
            for (const reg::KeyRow& k : tx.Children(parent))
                if (k.id == cur) row = k;
            name += "\\" + reg::ToUtf8(row.name);
        }
        reg::WriteTree(tx, id, name, out);
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) {
        if (error)
            *error = rc == ERROR_FILE_NOT_FOUND ? "the key does not exist" : "registry error";
        return false;
    }
    *text = out;
    return true;
}

namespace testing {

bool ImportRegistryText(const std::string& text, std::string* error) {
    std::string e;
    bool ok = ImportRegText(text, &e);
    if (error) *error = e;
    return ok;
}

std::string ExportRegistryText(HKEY root, const std::u16string& path) {
    std::string text, error;
    return ExportRegTree(root, path, &text, &error) ? text : std::string();
}

}  // namespace testing
}  // namespace winsys
