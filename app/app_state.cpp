// The one instance of the program-wide state.
#include "app/app_state.h"

AppState appState;
