/* A program linked as position-independent code: the type of a library, the flag of a program. */

int main(void) {
    return 0;
}
