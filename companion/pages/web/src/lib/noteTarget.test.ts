import { describe, expect, it } from "vitest";
import { fromLoad, fromQuery } from "./noteTarget";

describe("what a note window shows", () => {
  it.each([
    ["?id=n1&workspace=personal&edit=1", { id: "n1", edit: true, meeting: null, given: null }],
    ["?id=a%2Fb", { id: "a/b", edit: false, meeting: null, given: null }],
    ["?meeting=0b6f4c2e-1d2a-4c3b-9e8f-112233445566", { id: null, edit: false, meeting: "0b6f4c2e-1d2a-4c3b-9e8f-112233445566", given: null }],
    ["", null],
  ])("address %s", (search, target) => expect(fromQuery(new URLSearchParams(search))).toEqual(target));

  it.each([
    [{ id: "n1", edit: false, note: { id: "n1", title: "T" }, at: 3 }, { id: "n1", edit: false, meeting: null, given: { id: "n1", title: "T" } }],
    [{ id: "n1", edit: true, note: { id: "other" } }, { id: "n1", edit: true, meeting: null, given: null }],
    [{ meeting: "op" }, { id: null, edit: false, meeting: "op", given: null }],
    [{ tag: "work" }, { id: null, edit: false, meeting: null, given: null, tag: "work" }],
    [{ topic: "Plans" }, { id: null, edit: false, meeting: null, given: null, topic: "Plans" }],
    [{ id: "" }, null],
    [null, null],
  ])("note-load %o", (payload, target) => expect(fromLoad(payload)).toEqual(target));
});
