#include "lists/uListViews.h"
