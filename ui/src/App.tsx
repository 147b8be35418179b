import { BrowserRouter } from "react-router";
import { DialogHost } from "./kit/DialogHost";
import { AppRoutes } from "./routes/AppRoutes";
import { SessionProvider } from "./session/SessionProvider";

export function App() {
  return (
    <SessionProvider>
      <BrowserRouter>
        <AppRoutes />
      </BrowserRouter>
      <DialogHost />
    </SessionProvider>
  );
}
