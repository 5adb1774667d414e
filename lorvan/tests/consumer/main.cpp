// A user of the installed library: a few keys in, sorted keys out.
#include <lorvan.h>

#include <cstdio>
#include <vector>

int main() {
    lorvan::Lorvan tree = lorvan::Lorvan::new_lorvan();
    for (std::int32_t key : {5, -3, 9, 5, 0}) tree.lorvan_insert(key);
    tree.erase(tree.lorvan_find(9));
    if (tree.to_array(10) != std::vector<std::int32_t>{-3, 0, 5, 5}) return 1;
    if (tree.find_violation()) return 1;
    std::puts("lorvan consumer: ok");
    return 0;
}
