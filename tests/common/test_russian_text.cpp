#include "russian_text.h"
#include <gtest/gtest.h>
