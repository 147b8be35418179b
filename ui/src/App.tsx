import { BrowserRouter } from "react-router";
import { DialogHost } from "./kit/DialogHost";
import { ErrorBoundary } from "./kit/ErrorBoundary";
import { AppRoutes } from "./routes/AppRoutes";
import { SessionProvider } from "./session/SessionProvider";

export function App() {
  return (
    <SessionProvider>
      <BrowserRouter>
        <ErrorBoundary label="Màn hình">
          <AppRoutes />
        </ErrorBoundary>
      </BrowserRouter>
      <DialogHost />
    </SessionProvider>
  );
}
