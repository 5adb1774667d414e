// A user of the installed library: a few keys in, sorted keys out.
#include <lorvan.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int, char** argv) {
    lorvan::Lorvan tree = lorvan::Lorvan::new_lorvan();
    for (std::int32_t key : {5, -3, 9, 5, 0}) tree.lorvan_insert(key);
    tree.erase(tree.lorvan_find(9));
    if (tree.to_array(10) != std::vector<std::int32_t>{-3, 0, 5, 5}) return 1;
    if (tree.find_violation()) return 1;
#ifdef CONSUMER_RUNS_SIBLING
    // The same program built through pkg-config sits beside this one.
    std::string sibling = std::string(argv[0]) + "_pkgconfig";
    if (std::system(sibling.c_str()) != 0) return 1;
#else
    (void)argv;
#endif
    std::puts("lorvan consumer: ok");
    return 0;
}
