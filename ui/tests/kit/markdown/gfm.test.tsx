import { render, waitFor } from "@testing-library/react";
import { expect, it } from "vitest";
import { Markdown } from "../../../src/kit/markdown/Markdown";
import { reference } from "./reference";


// GitHub's extensions, which CommonMark's examples do not hold, each drawn as the reference draws it.
it.each([
  ["a table with aligned columns, a long and a short row", "| a | b |\n|:-|-:|\n| 1 | 2 | 3 |\n| x |\n\ntext"],
  ["a table right after a paragraph", "foo\n| a | b |\n| - | - |\n| c | d |"],
  ["escaped pipes and a pipe in code in a table", "| a \\| b | `c|d` |\n|---|---|\n| e | f |"],
  ["task items of each mark", "- [x] done\n- [ ] todo\n- [X] big\n- [ ]\n- [x]\tTab\n-  [ ] two"],
  ["task items of a loose ordered list", "1. [x] one\n\n2. [ ] two\n\n   more"],
  ["task items going on", "- [ ] foo\n  bar\n- [x] *em* start"],
  ["a task item whose text starts on the next line", "- [ ]\n  foo"],
  ["one and two tildes, and runs that are not strikethrough", "~one~ ~~two~~ ~~~three~~~ ~a~~ a~b~c *~x~* ~~*y*~~"],
  ["strikethrough left open", "~~unclosed ~x~~ foo~"],
  ["addresses ending in punctuation, e-mail, mailto and xmpp", "see https://example.com/x. and www.example.org/path?q=1), (http://a.b/c(d)) foo@bar.com mailto:a@b.co xmpp:a@b.co/r"],
  ["addresses holding emphasis markers, in code and in a link", "http://a.b/_x_ and https://x.y/*z* and `http://code.com`, [http://in.link](u)"],
  ["e-mail addresses that are not, and an address before a \"<\"", "a.b@c.d- x@y.z_ email@example.com. www.commonmark.org/he<lp"],
  ["footnotes, one referenced twice, one of two paragraphs", "Văn bản[^1] và[^note].\n\n[^1]: Ghi chú một.\n[^note]: Ghi chú\n    hai dòng.\n\n    đoạn hai.\n\nHết[^1]."],
  ["a footnote never referenced", "[^x]: unused\n\nno refs"],
  ["a footnote referenced from another", "ref [^a] here\n\n[^a]: def with [^b]\n[^b]: second"],
  ["an image, a titled link, an empty one and a javascript one", "![a *b* `c`](https://x.y/i.png \"t\") [l](https://x.y \"title\") [e](<>) [j](javascript:alert(1))"],
  ["a heading, a quote, a rule and nested emphasis", "# h1 ~del~\n\n> q https://quote.example\n\n---\n\n***bold em***"],
  ["hard breaks", "text  \nhard\\\nbreak https://a.b.c/x  \nz"],
  ["raw HTML, a block and inline", "<div>\n*raw*\n</div>\n\n<span>inline</span> https://x.y"],
  ["addresses and strikethrough in table cells", "| a |\n|---|\n| www.x.com |\n| ~s~ |"],
  ["Vietnamese addresses", "Ví dụ: https://vi.wikipedia.org/wiki/Việt_Nam và ví-dụ@tên-miền.vn"],
  ["addresses with tildes, trailing marks, underscores in the domain, parentheses and references", "www.x.com/~user/a~b http://x.y/path_ www.a_b.c.d www.a.b_c hello www. www.x http://-x.y http://x.y/a)b (www.x.y/a)b) www.x.y/[a] https://x.y/a&amp;b&amp; https://x.y/a&b"],
  ["addresses after emphasis markers and brackets, and prefixes that are not", "*http://x.com* _www.y.com_ **https://z.com/a**, ~~www.q.com~~ [see www.l.com](u) ![www.i.com](u) h http:/x.y HTTP://UP.COM WWW.UP.COM xhttp://no.com 1http://ok.com"],
  ["an ordinary answer's addresses", "Liên kết: https://github.com/org/repo/blob/main/src/a_b.ts#L10-L20, và https://example.com/search?q=a*b&x=1."],
  ["addresses in code, quotes, lists and task items", "`code` http://a.b `more` www.c.d\n\n> www.quote.com\n\n- https://list.item/x\n- [ ] https://task.item"],
])("%s", async (_name, text) => {
  const view = render(<Markdown text={text} />);
  const root = view.container.querySelector(".pelko-markdown")!;
  await waitFor(() => expect(root.getAttribute("data-drawn")).toBe("all"));
  expect(root.innerHTML).toBe(reference(text, false));
  view.unmount();
});
