import { describe, expect, it } from "vitest";
import { textOf, type TextNode } from "./plainText";

// A small stand-in for the DOM: "#text" nodes carry data, elements children.
const text = (data: string): TextNode => ({ nodeType: 3, nodeName: "#text", childNodes: [], data });
const el = (name: string, ...children: TextNode[]): TextNode => ({ nodeType: 1, nodeName: name, childNodes: children });
const br = () => el("BR");
const div = (...children: TextNode[]) => el("DIV", ...children);

describe("the text of an editor that holds a block a line", () => {
  it.each<[string, TextNode, string]>([
    ["nothing", el("DIV"), ""],
    ["one line", el("DIV", div(text("Ship it"))), "Ship it"],
    ["lines with an empty one between", el("DIV", div(text("a")), div(br()), div(text("b"))), "a\n\nb"],
    ["an empty last line", el("DIV", div(text("a")), div(br())), "a\n"],
    ["text typed straight into an empty editor", el("DIV", text("typed")), "typed"],
    ["a run of text before the blocks", el("DIV", text("x"), div(text("y"))), "x\ny"],
    ["a break inside a line splits it", el("DIV", div(text("a"), br(), text("b"))), "a\nb"],
    ["a break that ends a line only holds it open", el("DIV", div(text("a"), br())), "a"],
    ["two breaks at a line's end leave one empty line", el("DIV", div(text("a"), br(), br())), "a\n"],
    ["new lines kept as characters", el("DIV", div(text("a\nb"))), "a\nb"],
    ["inline elements keep their text", el("DIV", div(el("SPAN", text("in")), text(" line"))), "in line"],
    ["blocks nested in a line", el("DIV", div(text("a"), div(text("b")))), "a\nb"],
    ["empty text nodes count for nothing", el("DIV", div(text(""), text("a"), text(""))), "a"],
  ])("%s", (_, root, expected) => {
    expect(textOf(root)).toBe(expected);
  });
});
