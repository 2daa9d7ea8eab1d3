// A test with a temporary folder of its own, removed after it, for the
// suites whose simulated drivers keep their logs and state in files.
#pragma once

#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

class TemporaryFolderTest : public testing::Test {
protected:
    void SetUp() override {
        Folder = MakeTemporaryFolder("empctl-test");
        ASSERT_FALSE(Folder.empty());
    }
    void TearDown() override { RemoveFolder(Folder); }

    std::string Folder;
};
