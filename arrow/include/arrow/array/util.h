#pragma once
#include "arrow/array.h"
