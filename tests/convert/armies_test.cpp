#include "convert/save_converter.h"
