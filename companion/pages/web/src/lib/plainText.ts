// Plain text in an editable element that holds one block a line. An edit
// then touches one short line: in a single text field the browser lays the
// whole text out again on every key, which a long note cannot afford.

/// The part of a DOM node that reading the text needs.
export interface TextNode {
  nodeType: number;
  nodeName: string;
  childNodes: ArrayLike<TextNode>;
  data?: string;
}

const TEXT = 3;
const ELEMENT = 1;
const BLOCKS = new Set(["DIV", "P", "LI", "PRE", "BLOCKQUOTE", "H1", "H2", "H3", "H4", "H5", "H6"]);

function isBlock(node: TextNode): boolean {
  return node.nodeType === ELEMENT && BLOCKS.has(node.nodeName);
}

/// The lines of a block container: each block child is a line of its own
/// (or several, when it holds breaks), a run of text between blocks is one.
/// A break that ends a run only holds its line open, as the browser shows it.
function linesOf(container: TextNode, out: string[]) {
  let run = "";
  let inRun = false;
  let endsInBreak = false;
  const closeRun = () => {
    if (!inRun) return;
    out.push(endsInBreak ? run.slice(0, -1) : run);
    run = "";
    inRun = false;
    endsInBreak = false;
  };
  const inline = (node: TextNode) => {
    if (node.nodeType === TEXT) {
      const data = node.data ?? "";
      if (data) {
        run += data;
        endsInBreak = false;
      }
      inRun = true;
    } else if (node.nodeName === "BR") {
      run += "\n";
      inRun = true;
      endsInBreak = true;
    } else if (isBlock(node)) {
      closeRun();
      linesOf(node, out);
    } else if (node.nodeType === ELEMENT) {
      for (let i = 0; i < node.childNodes.length; ++i) inline(node.childNodes[i]);
    }
  };
  for (let i = 0; i < container.childNodes.length; ++i) inline(container.childNodes[i]);
  closeRun();
}

/// The text that an editor element shows, lines joined with "\n".
export function textOf(root: TextNode): string {
  const lines: string[] = [];
  linesOf(root, lines);
  return lines.join("\n");
}

/// Replaces what `root` shows with `text`, one block a line (an empty line
/// holds a break, as the browser makes it); no text leaves it empty.
export function fillLines(root: HTMLElement, text: string) {
  const doc = root.ownerDocument;
  const blocks: Node[] = [];
  if (text !== "") {
    for (const line of text.split("\n")) {
      const block = doc.createElement("div");
      if (line) block.textContent = line;
      else block.appendChild(doc.createElement("br"));
      blocks.push(block);
    }
  }
  root.replaceChildren(...blocks);
}
