// The program tablyra: its entry point.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.

#include "base/run_files.h"
#include "wizard/wizard.h"

int main(int argc, char** argv)
{
    tk_protect_process();
    return tablyra_main(argc, argv);
}
