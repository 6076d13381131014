// The main of every test program. Run by hand, a test that lacks something it
// needs (a font, a file system) may skip; where every test must run (GENV_NO_SKIP
// set, as the test command sets it) a skipped test fails the program, naming
// what it lacked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    const char* no_skip = std::getenv("GENV_NO_SKIP");
    if (!no_skip || !*no_skip) return status;
    const testing::UnitTest& all = *testing::UnitTest::GetInstance();
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
        const testing::TestSuite& suite = *all.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const testing::TestResult& result = *suite.GetTestInfo(j)->result();
            if (!result.Skipped()) continue;
            status = 1;
            std::printf("FAILED: %s.%s could not run, and here every test must (GENV_NO_SKIP):",
                        suite.name(), suite.GetTestInfo(j)->name());
            for (int k = 0; k < result.total_part_count(); ++k)
                if (result.GetTestPartResult(k).skipped()) std::printf(" %s", result.GetTestPartResult(k).message());
            std::printf("\n");
        }
    }
    return status;
}
