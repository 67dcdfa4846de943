#pragma once
#include "arrow/builder.h"
