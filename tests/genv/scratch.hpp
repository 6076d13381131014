// A folder of a test's own, made fresh under the system's temporary folder and
// removed with all it holds. The system picks the name (mkdtemp): a process
// number is not unique where every process has the same one, as on the web.
#ifndef GENV_TESTS_SCRATCH_HPP
#define GENV_TESTS_SCRATCH_HPP

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class scratch_folder {
public:
    // Makes the folder, named prefix and six random characters; a test cannot go on without it.
    explicit scratch_folder(const std::string& prefix)
    {
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
        if (!make_unique_folder(name)) {
            std::perror(("cannot make a scratch folder " + name).c_str());
            std::abort();
        }
        where = name;
    }
    ~scratch_folder()
    {
        std::error_code ec;
        std::filesystem::remove_all(where, ec);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::filesystem::path& path() const { return where; }
    std::filesystem::path operator/(const std::string& name) const { return where / name; }

private:
    // Replaces the six X at the end of name and makes the folder.
    static bool make_unique_folder(std::string& name)
    {
#ifdef _WIN32
        // Windows' C library has no mkdtemp: random names until one is new.
        static std::mt19937 pick{std::random_device{}()};
        const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            for (std::size_t i = name.size() - 6; i < name.size(); ++i) name[i] = letters[pick() % 36];
            std::error_code ec;
            if (std::filesystem::create_directory(name, ec)) return true;
        }
        return false;
#else
        return mkdtemp(name.data()) != nullptr;
#endif
    }

    std::filesystem::path where;
};

#endif
