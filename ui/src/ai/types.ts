// Text another pane hands the chat's compose box (the editor's "Hỏi AI file này", the terminal's send to AI).
export interface ChatInsert {
  id: string;
  text: string;
}
