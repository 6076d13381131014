/*
 * Turns the JSON of a request into a checked project and lists files back as JSON. read_project
 * and read_files both hand their list to read_entries, which checks each entry's name, settles its
 * content to a hash and a size, and adds it to the project while keeping a running total. Content
 * arrives as text, as base64 or as the hash of bytes stored earlier, and only the first two bring
 * bytes to keep. The first broken rule ends the reading with a thrown project_refused, so a caller
 * gets a whole project or none.
 */
#include "project.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include "people.hpp"

namespace classroom {

using json = nlohmann::json;

namespace {

// The size test must come first: the subtraction is unsigned and would wrap for a name shorter
// than the ending.
bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Whether the bytes are UTF-8: no stray continuation, no overlong form, no surrogate, at most U+10FFFF.
bool utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the number of continuation bytes; -1 marks a byte that
        // cannot begin a character.
        int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (more < 0 || i + static_cast<size_t>(more) >= s.size()) return false;
        // Keeps the lead byte's payload bits: C3 A9 has more = 1, so C3 & 1f = 3, and the loop
        // makes 3 << 6 | 29 = E9.
        unsigned code = more == 0 ? c : c & (0x3f >> more);
        for (int k = 1; k <= more; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80) return false;
            code = code << 6 | (d & 0x3f);
        }
        // The smallest code each length may carry. C0 AF decodes to 2F, a '/', but 2F is below 80,
        // so this second spelling of a slash is refused.
        static const unsigned least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += static_cast<size_t>(more) + 1;
    }
    return true;
}

}  // namespace

bool is_source(const std::string& name) {
    return ends_with(name, ".cpp") || ends_with(name, ".hpp") || ends_with(name, ".h");
}
bool is_compiled(const std::string& name) { return ends_with(name, ".cpp"); }

// Returns the first problem found. The empty case has to be ruled out before name[0] is read
// below.
std::string name_problem(const std::string& name) {
    if (name.empty()) return "a file needs a name";
    if (name.size() > max_file_name) return "a file's name is longer than 255 bytes";
    if (!utf8(name)) return "a file's name is not UTF-8 text";
    // The bytes are read as unsigned: as signed chars, those of a non-ASCII letter would be
    // negative and count as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return "a file's name has a control character in it";
    if (name.find('\\') != std::string::npos) return "a file's name has a backslash in it: folders are parted by /";
    if (name[0] == '/') return "a file's name is a path from the root: it must be relative, as apple.png";
    size_t start = 0;
    // Looks at each part between slashes, the last included. "art/" leaves start at 4, the name's
    // end, so its last part is empty and the name is refused.
    for (;;) {
        size_t end = name.find('/', start);
        std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) return "a file's name has an empty folder in it";
        if (part == "." || part == "..") return "a file's name may not have . or .. in it";
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t k = 0; k < bytes.size(); k += 3) {
        // Three bytes fill 24 bits, read out as four 6-bit digits; missing bytes count as zero and
        // their digits become '='. "M" is 4D0000, giving 19 and 16, so "TQ==".
        unsigned n = static_cast<unsigned char>(bytes[k]) << 16;
        if (k + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[k + 1]) << 8;
        if (k + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[k + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += k + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += k + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

std::optional<std::string> from_base64(const std::string& text) {
    size_t n = text.size();
    while (n > 0 && text[n - 1] == '=' && text.size() - n < 2) --n;
    // One digit left over holds only 6 bits, too few for a byte; two or three left over give one
    // or two bytes.
    if (n % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(n / 4 * 3 + 2);
    unsigned bits = 0;
    int held = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' ? 62 : c == '/' ? 63 : -1;
        if (v < 0) return std::nullopt;
        // Older bits may shift out at the top, as only the lowest `held` bits are still to be
        // written. For "TQ", 19 << 6 | 16 is 1232 with 12 held; 1232 >> 4 is 77, 'M', and 4 bits
        // stay behind.
        bits = bits << 6 | static_cast<unsigned>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xff);
        }
    }
    return out;
}

namespace {

std::string string_field(const json& j, const char* name) {
    auto f = j.find(name);
    if (f == j.end() || !f->is_string()) throw project_refused{400, std::string("a file's \"") + name + "\" must be text"};
    return f->get<std::string>();
}

// The files of a request, checked one by one and together; `taken` holds the names no file may take.
void read_entries(const json& files, project& p, std::set<std::string> taken,
                  const std::function<std::optional<std::int64_t>(const std::string&)>& known,
                  std::int64_t total, std::size_t max_source_bytes) {
    if (!files.is_array()) throw project_refused{400, "\"files\" must be a list"};
    if (files.size() > max_project_files)
        throw project_refused{413, "a project holds at most " + std::to_string(max_project_files) + " files"};
    for (const json& f : files) {
        if (!f.is_object()) throw project_refused{400, "each of \"files\" must be an object"};
        std::string name = string_field(f, "name");
        // The name is shown through dump, with ASCII escapes and bad bytes replaced, because a
        // refused name may be one that dump would otherwise throw on.
        if (std::string why = name_problem(name); !why.empty()) throw project_refused{400, why + ": " + json(name).dump(-1, ' ', true, json::error_handler_t::replace)};
        if (taken.count(name)) throw project_refused{409, "two files are named " + name};
        taken.insert(name);
        file_ref r{name, "", 0};
        // Each contains counts as 0 or 1, so none of the three fields and several of them are
        // refused alike.
        int given = f.contains("text") + f.contains("data") + f.contains("hash");
        if (given != 1) throw project_refused{400, name + ": a file has one of \"text\", \"data\" or \"hash\""};
        if (f.contains("hash")) {
            r.hash = string_field(f, "hash");
            // `known` is asked only about 64 lowercase hex digits; a malformed hash gets the same
            // answer as one the store lacks.
            auto size = r.hash.size() == 64 && r.hash.find_first_not_of("0123456789abcdef") == std::string::npos
                            ? known(r.hash) : std::nullopt;
            if (!size) throw project_refused{409, name + " is no longer on the server: add it again"};
            r.size = *size;
        } else {
            std::string bytes;
            if (f.contains("text")) {
                bytes = string_field(f, "text");
                if (is_source(name) && bytes.size() > max_source_bytes)
                    throw project_refused{413, name + " is larger than " + std::to_string(max_source_bytes >> 10) + " KiB"};
            } else {
                auto decoded = from_base64(string_field(f, "data"));
                if (!decoded) throw project_refused{400, name + ": \"data\" is not base64"};
                bytes = std::move(*decoded);
            }
            r.hash = sha256_hex(bytes);
            r.size = static_cast<std::int64_t>(bytes.size());
            // Copied here because the next line moves the bytes away. A source that came by hash
            // or as base64 gets no entry in p.sources.
            if (f.contains("text") && is_source(name)) p.sources[name] = bytes;
            if (r.size <= max_file_bytes) p.fresh.emplace(r.hash, std::move(bytes));
        }
        // Checked for both branches, since a size learned from `known` must keep the limit too.
        if (r.size > max_file_bytes) throw project_refused{413, name + " is larger than 8 MiB"};
        // Counts every entry, so the same bytes under two names count twice.
        total += r.size;
        if (total > max_project_bytes) throw project_refused{413, "the project is larger than 32 MiB"};
        p.files.push_back(std::move(r));
    }
    std::sort(p.files.begin(), p.files.end(), [](const file_ref& a, const file_ref& b) { return a.name < b.name; });
    // In the program's folder a name is a file or a folder, not both: "art" and "art/fish.png" cannot both be.
    for (const std::string& name : taken)
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            if (taken.count(name.substr(0, slash)))
                throw project_refused{409, name.substr(0, slash) + " is a file, so it cannot also be a folder (" + name + ")"};
}

}  // namespace

project read_project(const json& j, const std::vector<file_ref>& exercise_files,
                     const std::function<std::optional<std::int64_t>(const std::string&)>& known,
                     std::size_t max_source_bytes) {
    project p;
    auto s = j.find("source");
    if (s == j.end() || !s->is_string()) throw project_refused{400, "\"source\" must be text"};
    p.source = s->get<std::string>();
    if (p.source.size() > max_source_bytes)
        throw project_refused{413, "main.cpp is larger than " + std::to_string(max_source_bytes >> 10) + " KiB"};
    // main.cpp is put among the sources but not in p.files, which lists only the files beside it.
    p.sources[main_source] = p.source;
    // These names also take part in read_entries' folder check: an exercise file "art" rules out a
    // project's "art/fish.png".
    std::set<std::string> taken{main_source};
    for (auto& f : exercise_files) taken.insert(f.name);
    auto f = j.find("files");
    if (f != j.end()) {
        // A name the exercise gives is refused in words that say so, not as a second file of the project's.
        if (f->is_array())
            for (auto& e : *f)
                if (e.is_object() && e.contains("name") && e["name"].is_string()) {
                    std::string name = e["name"];
                    if (name == main_source) throw project_refused{409, "two files are named main.cpp"};
                    for (auto& x : exercise_files)
                        if (x.name == name)
                            throw project_refused{409, name + " is a file of the exercise: give yours another name"};
                }
        // The total starts at main.cpp's size, so it counts towards the project's limit. A "files"
        // that is not a list passes the loop above and is refused in here.
        read_entries(*f, p, taken, known, static_cast<std::int64_t>(p.source.size()), max_source_bytes);
    }
    return p;
}

project read_files(const json& files, const std::function<std::optional<std::int64_t>(const std::string&)>& known) {
    project p;
    // With max_file_bytes as the source limit, a source here may be as large as any other file.
    read_entries(files, p, {}, known, 0, static_cast<std::size_t>(max_file_bytes));
    return p;
}

json files_json(const std::vector<file_ref>& files) {
    // Begun as an array so that no files give [] and not null.
    json all = json::array();
    for (auto& f : files) all.push_back({{"name", f.name}, {"hash", f.hash}, {"size", f.size}});
    return all;
}

}  // namespace classroom
