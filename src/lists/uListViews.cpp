#include "uListViews.h"
