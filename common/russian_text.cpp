#include "russian_text.h"
