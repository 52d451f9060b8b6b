window.__quilletFrameworkScript1 = true;
