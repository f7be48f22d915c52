// Anchor of Qplat.so; every layer adds its own source files beside this one.
#include "qp/types.h"
