import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../../hooks/useLatest";
import { invokeCommand } from "../../native/invoke";
import { NO_SKILLS, readSkillList, selectedSkills, type LoadedSkill, type SkillList } from "../prompt";

export type SkillsStatus = "loading" | "ok" | "failed";

// A skill's or the rules file's text; empty when it cannot be read.
async function readBody(root: string, path: string): Promise<string> {
  try {
    const answer = await invokeCommand<{ body?: unknown } | null>("project_read_skill", { root, path });
    return typeof answer?.body === "string" ? answer.body : "";
  } catch {
    return "";
  }
}

// The project's skills and rules file for the compose box: read when the project or order changes and whenever
// the agent changed files; the rules file goes with the first turn of each order that finds it.
export function useProjectSkills(root: string | undefined, orderId: string | undefined, filesVersion: number | undefined) {
  const [skills, setSkills] = useState<SkillList>(NO_SKILLS);
  const [status, setStatus] = useState<SkillsStatus>("loading");
  const skillsRef = useRef(skills);
  skillsRef.current = skills;
  const [rulesOn, setRulesOn] = useState(true);
  const rulesSent = useRef(false);
  const calls = useLatest();
  const reload = useCallback(async () => {
    if (!root) return;
    try {
      const answer = await calls.run(() => invokeCommand<unknown>("project_list_skills", { root }));
      if (!answer.current) return;
      setSkills(readSkillList(answer.value));
      setStatus("ok");
    } catch {
      // The previous list stays.
      setStatus("failed");
    }
  }, [root, calls]);
  useEffect(() => {
    rulesSent.current = false;
    void reload();
  }, [root, orderId, reload]);
  useEffect(() => {
    if (filesVersion) void reload();
  }, [filesVersion, reload]);

  // The bodies of the skills a request calls, in the list's order; one that cannot be read is left out.
  const readCalled = async (request: string): Promise<LoadedSkill[]> => {
    const called = selectedSkills(request, skillsRef.current.skills);
    const loaded: LoadedSkill[] = [];
    if (!root || !called.length) return loaded;
    const bodies = await Promise.all(called.map((skill) => readBody(root, skill.path)));
    called.forEach((skill, index) => bodies[index] && loaded.push({ name: skill.name, path: skill.path, body: bodies[index] }));
    return loaded;
  };

  // The rules file for this turn: once per order, while it is switched on and can be read.
  const takeRules = async (): Promise<{ path: string; body: string } | null> => {
    const path = skillsRef.current.claudeMdPath;
    if (!root || !rulesOn || !path || rulesSent.current) return null;
    const body = await readBody(root, path);
    if (!body) return null;
    rulesSent.current = true;
    return { path, body };
  };

  return { skills, status, reload, rulesOn, toggleRules: () => setRulesOn((on) => !on), readCalled, takeRules };
}
