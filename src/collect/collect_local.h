// The settings of the configuration file that the checks, pingers, discoverers and web
// scenarios read ("Timeout", "SourceIP", "FpingLocation", "TmpDir", the SSL folders, the
// numbers of discoverers and HTTP pollers): they live with every other setting in
// common/settings.h, which the server fills before it forks.
#pragma once

#include "common/settings.h"
