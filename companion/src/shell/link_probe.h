#pragma once
// The clipboard link probe: asks the clipboard's owner which formats it
// offers and answers whether they mark a web address. The content itself is
// never requested. Main thread; the answer comes later, at most once.
#include <functional>

namespace quillet::shell::link_probe {

void probe(std::function<void(bool link)> answer);

}  // namespace quillet::shell::link_probe
