#include "base/run_files.h"
#include "wizard/wizard.h"

int main(int argc, char** argv)
{
    tk_protect_process();
    return tablyra_main(argc, argv);
}
