/* log_probe - asks the library for its secure mode once, in a process of its
 * own, so that a test can see where the two log lines of that query go. */
#include <pelix.h>

#include <stdio.h>

int main(void) {
    int32_t mode = 0;
    int status = Sec_PELIX_GetSecure_mode(&mode);
    printf("status %d mode %d\n", status, (int)mode);
    return status;
}
