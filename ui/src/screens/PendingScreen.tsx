import { Construction } from "lucide-react";
import { Card, EmptyState, PageHeader } from "../kit";

// Stands in for a screen that this build does not have yet.
export function PendingScreen({ title }: { title: string }) {
  return (
    <div>
      <PageHeader title={title} />
      <Card>
        <EmptyState icon={<Construction size={28} />} title="Màn hình này chưa có trong bản này." />
      </Card>
    </div>
  );
}
