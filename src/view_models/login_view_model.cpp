#include "view_models/login_view_model.h"
