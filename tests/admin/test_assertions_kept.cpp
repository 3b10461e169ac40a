// The build the tests run against keeps its assertions: a broken assumption in the code under
// test stops the program instead of passing unseen.
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cassert>

namespace {

// Out of line, as in the code under test: the call is not folded away.
void assumeNothing([[maybe_unused]] bool holds) {
    assert(holds && "assert kept");
}

void assumeNothingInQt([[maybe_unused]] bool holds) {
    Q_ASSERT_X(holds, "assumeNothingInQt", "Q_ASSERT kept");
}

} // namespace

TEST(TestBuild, AssertStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(assumeNothing(false), "assert kept");
    assumeNothing(true);
}

TEST(TestBuild, QtAssertStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(assumeNothingInQt(false), "Q_ASSERT kept");
    assumeNothingInQt(true);
}
