// Linked with every object of one layer's library and nothing but the layers below it: the link
// fails if that layer calls up into a higher one.
int main() {
    return 0;
}
