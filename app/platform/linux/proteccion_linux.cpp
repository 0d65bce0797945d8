#include "platform/proteccion.h"
