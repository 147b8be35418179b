import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { GIT_FAILURE_TEXT, gitFailure } from "../../src/git/failures";

// git's own words (2.39, LC_ALL=C) for each failure the native side codes; the native tests make each of them with
// real git and check the code it answers.
const GIT_SAID = {
  GIT_NO_IDENTITY:
    "Author identity unknown\n\n*** Please tell me who you are.\n\nRun\n\n  git config --global user.email \"you@example.com\"",
  GIT_NOTHING_TO_COMMIT: "",
  GIT_PUSH_REJECTED:
    "To ../remote.git\n ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs to '../remote.git'",
  GIT_PULL_CONFLICT:
    "Auto-merging a.txt\nCONFLICT (content): Merge conflict in a.txt\nAutomatic merge failed; fix conflicts and then commit the result.",
  GIT_PULL_DIVERGED: "hint: You have divergent branches and need to specify how to reconcile them.\nfatal: Need to specify how to reconcile divergent branches.",
  GIT_LOCAL_CHANGES:
    "error: Your local changes to the following files would be overwritten by merge:\n\ta.txt\nAborting",
  GIT_NO_UPSTREAM: "There is no tracking information for the current branch.\nPlease specify which branch you want to merge with.",
};

describe("git failures", () => {
  it("every code the native side sends has its sentence", () => {
    const header = readFileSync(resolve(process.cwd(), "../src/git/failures.hpp"), "utf8");
    const codes = [...header.matchAll(/_code = "(GIT_[A-Z_]+)"/g)].map((m) => m[1]);
    expect(codes.length).toBeGreaterThanOrEqual(7);
    expect(Object.keys(GIT_FAILURE_TEXT).sort()).toEqual([...codes].sort());
    expect(Object.keys(GIT_SAID).sort()).toEqual([...codes].sort());
  });

  it.each(Object.entries(GIT_SAID))("%s: the sentence above git's own text", (code, said) => {
    const f = gitFailure(`${code}|${said}`);
    expect(f).toEqual({ text: GIT_FAILURE_TEXT[code], detail: said, code });
  });

  it.each([
    ["an uncoded git text", "fatal: Unable to create '.git/index.lock': File exists.", "fatal: Unable to create '.git/index.lock': File exists."],
    ["a Vietnamese text of the app", "Repo chưa gắn remote (VD: git remote add origin <url>).", "Repo chưa gắn remote (VD: git remote add origin <url>)."],
    ["an unknown code", "SOMETHING|went wrong", "went wrong"],
    // The native side puts "ERROR|" in front of an uncoded text holding a bar, so the bar stays in the text.
    ["a bar inside git's text", "ERROR|error: pathspec 'a|b' did not match", "error: pathspec 'a|b' did not match"],
  ])("%s is shown as it is", (_name, rejection, text) => {
    expect(gitFailure(rejection)).toEqual({ text, detail: "", code: null });
  });
});
