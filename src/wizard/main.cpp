#include "wizard/qvl_shel.h"

int main(int argc, char** argv)
{
    return tablyra_main(argc, argv);
}
