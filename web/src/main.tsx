import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { Gallery } from './app/Gallery';
import { runsInShell } from './bridge/driver';
import './styles/base.css';
import './styles/app.css';

// The component gallery is a development view, reachable only outside the shell.
const showGallery = !runsInShell() && new URLSearchParams(window.location.search).get('view') === 'gallery';

createRoot(document.getElementById('root')!).render(<StrictMode>{showGallery ? <Gallery /> : <App />}</StrictMode>);
