#include "io_test_util.h"
