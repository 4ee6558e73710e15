#pragma once

// Version constants of the program. FILE_VERSION matches the executable's
// version resource; APP_VERSION is shown in the title and sent by the update check.
#define APP_VERSION "1.2.5"
#define FILE_VERSION "1.2.5.0"
