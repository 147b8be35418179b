import { errorText, invokeCommand } from "../../native/invoke";
import { SAMPLE_SKILL_PATH, SAMPLE_SKILL_TEXT } from "../prompt";

// "Tạo skill mẫu": writes the review-code skill, never over a file that is already there. Answers whether it wrote
// the file, or why it could not.
export async function createSampleSkill(root: string): Promise<{ wrote: boolean } | { failure: string }> {
  try {
    await invokeCommand("project_create_entry", { root, path: SAMPLE_SKILL_PATH, isDir: false });
  } catch (failure) {
    const exists = await invokeCommand("project_read_file", { root, path: SAMPLE_SKILL_PATH }).then(
      () => true,
      () => false,
    );
    return exists ? { wrote: false } : { failure: errorText(failure) };
  }
  try {
    await invokeCommand("project_write_file", { root, path: SAMPLE_SKILL_PATH, content: SAMPLE_SKILL_TEXT });
  } catch (failure) {
    return { failure: errorText(failure) };
  }
  return { wrote: true };
}
