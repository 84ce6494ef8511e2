// The message type is header-only; this unit keeps the header compiling on its own.
#include "app/app_msg.hpp"
