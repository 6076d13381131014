// The test command runs the suite once per SDL 1.2 and says in GENV_EXPECT_SDL
// which one each run must load ("classic" or "compat"); this fails unless the
// library actually linked is that one, so a library path that does not reach
// the compatibility layer cannot pass for a run on it.
#include "sdl_flavour.hpp"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(SdlFlavour, LinkedLibraryIsTheExpectedOne)
{
    const SDL_version* v = SDL_Linked_Version();
    std::string linked = classic_sdl() ? "classic" : "compat";
    std::string version = std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
                          std::to_string(v->patch);
    const char* expected = std::getenv("GENV_EXPECT_SDL");
    if (!expected || !*expected)
        GTEST_SKIP() << "GENV_EXPECT_SDL not set; linked: " << linked << " SDL " << version;
    ASSERT_TRUE(std::string(expected) == "classic" || std::string(expected) == "compat")
        << "GENV_EXPECT_SDL must be classic or compat, not " << expected;
    EXPECT_EQ(linked, expected) << "SDL " << version << " is linked";
}

}  // namespace
