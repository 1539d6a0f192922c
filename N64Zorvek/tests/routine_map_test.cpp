// The routine map the ELF tool and the C++ back end read: game sections by number and ROM address,
// and the routines inside them.
#include "routine_map.hpp"

#include <gtest/gtest.h>

namespace N64Zorvek::tools {
namespace {

TEST(RoutineMap, SectionsAreOrderedByTheirRomAddresses) {
    RoutineMap map;
    std::string problem;
    ASSERT_TRUE(parse_routine_map("section 2 0x2000 0x80187520 0x100\n"
                                  "section 1 0x1050 0x80000450 0x1000\n"
                                  "routine 2 game_s2_80187600 0x80187600\n",
                                  map, problem))
        << problem;
    ASSERT_EQ(map.sections.size(), 2u);
    EXPECT_EQ(map.sections[0].number, 1u);
    EXPECT_EQ(map.positions_by_rom().at(0x2000), 1u);
    ASSERT_NE(map.routine("game_s2_80187600"), nullptr);
    EXPECT_EQ(map.routine("game_s2_80187600")->section, 2u);
}

TEST(RoutineMap, RefusesWhatWouldMakeACallAmbiguous) {
    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        {"section 1 0x1050 0x80000450 0x1000\nsection 1 0x2050 0x80000450 0x1000\n",
         "line 2: section 1 is listed twice"},
        // A call names its section by ROM address: two sections there would leave it to chance.
        {"section 1 0x1050 0x80000450 0x1000\nsection 2 0x1050 0x80187520 0x1000\n",
         "line 2: section 2 starts at ROM 0x1050 like section 1"},
        {"section 1 0x1050 0x80000450 0x1000\nroutine 1 a 0x80002000\n",
         "line 2: routine a lies outside its section"},
        {"routine 1 a 0x80000450\n", "line 1: routine a lies in section 1, which is not listed before it"},
        {"section 1 0x1050 0x80000450 0x1000\nroutine 1 a 0x80000450\nroutine 1 a 0x80000454\n",
         "line 3: routine a is listed twice"},
        {"sections 1\n", "line 1: unknown kind sections"},
    };
    for (const Case& c : cases) {
        RoutineMap map;
        std::string problem;
        EXPECT_FALSE(parse_routine_map(c.text, map, problem)) << c.text;
        EXPECT_EQ(problem, c.problem);
    }
}

} // namespace
} // namespace N64Zorvek::tools
