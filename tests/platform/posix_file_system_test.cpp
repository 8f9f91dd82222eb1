#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "tests/support/temporary_directory.h"
