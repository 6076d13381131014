// A student's work as a project: main.cpp and the files beside it (more sources,
// pictures, fonts, sounds, data), each under a relative name, as the program finds
// them in its own folder. The names and sizes a project may have, and the project
// as the API sends it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store.hpp"

namespace classroom {

// What one project (a student's for an exercise, or an exercise's own files) may hold: a
// school's sprite sheet or sound fits a file, a game's a project.
constexpr std::int64_t max_file_bytes = 8LL << 20;
constexpr std::int64_t max_project_bytes = 32LL << 20;
constexpr std::size_t max_project_files = 64;
constexpr std::size_t max_file_name = 255;  // bytes of a name, its folders included

// The source every project has, which the page's editor opens first.
inline const std::string main_source = "main.cpp";

// A file the compiler reads (.cpp, .hpp, .h), shown in the editor's tabs; of them, .cpp
// files are compiled and linked together.
bool is_source(const std::string& name);
bool is_compiled(const std::string& name);

// Why a file's name is refused, in plain words, or "" when it is a plain relative path:
// UTF-8, no NUL or control character, no backslash, not absolute, no "." or ".." part, no
// empty part, at most max_file_name bytes.
std::string name_problem(const std::string& name);

std::string base64(const std::string& bytes);
// The bytes of standard base64 (padding optional, no spaces); nullopt when it is not that.
std::optional<std::string> from_base64(const std::string& text);

// What reading a project refuses: the status to answer and the words.
struct project_refused {
    int status;
    std::string why;
};

// A project as a save, hand-in, Run or Check sends it, read and checked: {"source": main.cpp's
// text, "files": [{"name", and one of "text" (a source's), "data" (base64 bytes) or "hash"
// (bytes the store has)}]}. `known` gives a stored file's size by hash (nullopt when the
// store has none); `exercise_files` are the names the exercise gives, which no file of the
// project may take. Throws project_refused: 400 for a bad name or field, 409 for two files of
// one name or one named like an exercise's file, 413 past a size or count.
struct project {
    std::string source;
    std::vector<file_ref> files;              // sorted by name
    blobs fresh;                              // the bytes the request brought, by hash
    std::map<std::string, std::string> sources;  // every source's text by name, main.cpp's too, when brought as text
};
project read_project(const nlohmann::json& j, const std::vector<file_ref>& exercise_files,
                     const std::function<std::optional<std::int64_t>(const std::string&)>& known,
                     std::size_t max_source_bytes);

// The same for an exercise's own files (the form's "files"), without a main.cpp.
project read_files(const nlohmann::json& files, const std::function<std::optional<std::int64_t>(const std::string&)>& known);

// Files as the API gives them: [{"name", "hash", "size"}].
nlohmann::json files_json(const std::vector<file_ref>& files);

}  // namespace classroom
