import { useEffect, useState } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { Button, Callout, Spinner } from "../kit";
import { errorText } from "../native/invoke";
import { checkProject } from "../projects/pick";
import { findProject, folderName, touchProject, type ProjectRecord } from "../projects/store";
import { Workspace } from "./Workspace";

// The route "/project?root=…": checks the folder, then shows its workspace.
export function ProjectWorkspace() {
  const [params] = useSearchParams();
  const root = params.get("root") ?? "";
  return <WorkspaceLoader key={root} root={root} />;
}

function WorkspaceLoader({ root }: { root: string }) {
  const navigate = useNavigate();
  const [record, setRecord] = useState<ProjectRecord | null>(() => findProject(root));
  const [checked, setChecked] = useState<{ root: string; writable: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let gone = false;
    checkProject(root).then(
      (info) => {
        if (gone) return;
        setRecord(touchProject(info.root, info.name));
        setChecked({ root: info.root, writable: info.writable });
      },
      (e) => !gone && setError(errorText(e)),
    );
    return () => {
      gone = true;
    };
  }, [root]);

  if (error !== null) {
    return (
      <div className="flex h-full items-start justify-center bg-bg p-10">
        <div className="w-full max-w-xl">
          <Callout
            tone="danger"
            title={
              <span role="heading" aria-level={1}>
                Không mở được dự án
              </span>
            }
          >
            {error}
          </Callout>
          <Button className="mt-4" variant="outline" onClick={() => navigate("/projects")}>
            ← Dự án của tôi
          </Button>
        </div>
      </div>
    );
  }
  if (checked === null) {
    return (
      <div className="flex h-full items-center justify-center gap-2 bg-bg text-sm text-muted">
        <Spinner size={16} />
        {record?.name ?? folderName(root)}
      </div>
    );
  }
  return <Workspace root={checked.root} record={record} readOnly={!checked.writable} />;
}
