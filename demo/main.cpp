#include "demo/driver.h"

// The demo takes no arguments.
int main()
{
    return demo_main();
}
