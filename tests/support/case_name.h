// Names each row of a parameterised suite after its Name field, so that a
// failure and --gtest_filter name the row, not its index:
//   INSTANTIATE_TEST_SUITE_P(Cases, Table, testing::ValuesIn(Rows), CaseName());
#pragma once

#include <gtest/gtest.h>

#include <string>

struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& Info) const {
        return std::string(Info.param.Name);
    }
};
