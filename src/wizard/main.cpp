#include "TK/tk_runf.h"
#include "wizard/qvl_shel.h"

int main(int argc, char** argv)
{
    tk_protect_process();
    return tablyra_main(argc, argv);
}
