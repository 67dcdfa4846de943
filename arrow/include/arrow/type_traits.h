#pragma once
#include "arrow/array.h"
#include "arrow/type.h"
