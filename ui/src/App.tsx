import { BrowserRouter } from "react-router";
import { AppRoutes } from "./routes/AppRoutes";
import { SessionProvider } from "./session/SessionProvider";

export function App() {
  return (
    <SessionProvider>
      <BrowserRouter>
        <AppRoutes />
      </BrowserRouter>
    </SessionProvider>
  );
}
