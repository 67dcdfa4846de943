#pragma once

#include "arrow/io/interfaces.h"
#include "arrow/io/memory.h"
