// Built only to check the web test runner (scripts/web_test.sh), never run as a
// suite: its one case fails after the program has slept, and the runner must
// see that. With --exit-zero its main hides the failure from the exit status,
// so that only gtest's own verdict in the output tells.
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cstring>

TEST(MustFail, AfterSleeping)
{
    SDL_Delay(10);
    ADD_FAILURE() << "this case fails on purpose";
}

int main(int argc, char** argv)
{
    bool exit_zero = false;
    for (int i = 1; i < argc; ++i) exit_zero = exit_zero || std::strcmp(argv[i], "--exit-zero") == 0;
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    return exit_zero ? 0 : status;
}
