// GoogleTest main for tests that take the module's path as their first argument.
#include <gtest/gtest.h>

#include "tests/windows/module_test_support.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    fprintf(stderr, "usage: %s MODULE.ax [gtest options]\n", argv[0]);
    return 2;
  }
  SetModulePathArgument(argv[1]);
  return RUN_ALL_TESTS();
}
