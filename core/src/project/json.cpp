#include "project/json.h"
