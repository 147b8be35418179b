import { useState } from "react";
import { createBrowserRouter, RouterProvider } from "react-router";
import { DialogHost } from "./kit/DialogHost";
import { ErrorBoundary } from "./kit/ErrorBoundary";
import { AppRoutes } from "./routes/AppRoutes";
import { SessionProvider } from "./session/SessionProvider";

// A data router (one splat route holding the app's own routes), so a screen can hold back a navigation that would
// lose what was typed (`useBlocker`), the history's back and forward moves included.
function makeRouter() {
  return createBrowserRouter([
    {
      path: "*",
      element: (
        <ErrorBoundary label="Màn hình">
          <AppRoutes />
        </ErrorBoundary>
      ),
    },
  ]);
}

export function App() {
  const [router] = useState(makeRouter);
  return (
    <SessionProvider>
      <RouterProvider router={router} />
      <DialogHost />
    </SessionProvider>
  );
}
